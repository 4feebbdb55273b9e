// The GUI toolkit: retained object tree, styles and themes, flex layout, bitmap-font labels,
// images, canvas, bar, animations and timers, rendered into RGB888 and L8 draw buffers.
#pragma once

#include "ui_anim.h"
#include "ui_core.h"
#include "ui_draw.h"
#include "ui_display.h"
#include "ui_font.h"
#include "ui_group.h"
#include "ui_obj.h"
#include "ui_style.h"
#include "ui_types.h"
#include "ui_widgets.h"
