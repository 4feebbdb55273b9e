#pragma once

// NavStack: the navigation header of the back display. A column whose first row holds the
// application's header picture and a breadcrumb label ("> SETUP > TIMER", the last name in
// white); the scenes put their content below it, with the widget as parent. Calls need the GUI
// lock.

#include <widget.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NavStack NavStack;

NavStack* nav_stack_alloc(Widget* parent);
void nav_stack_free(NavStack* nav);

/// The widget: the parent of the scenes' content on the back display.
Widget* nav_stack_get_base(NavStack* nav);

/// The header picture; false (load-error picture shown) when it cannot be read.
bool nav_stack_set_image(NavStack* nav, const char* file_path);

/// `name` is not copied: callers pass text that outlives the entry (literals).
void nav_stack_push_location(NavStack* nav, const char* name);

/// Popping an empty stack is a programming error.
void nav_stack_pop_location(NavStack* nav);

size_t nav_stack_get_location_count(NavStack* nav);

/// The breadcrumb text as shown (empty while the stack is empty and the label hidden).
const char* nav_stack_get_breadcrumbs(NavStack* nav);

#ifdef __cplusplus
}
#endif
