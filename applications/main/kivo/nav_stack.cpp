// The navigation header: a widget class styled as the back theme's navigation stack, with a
// header row (picture, breadcrumb label) as its first child.

#include "nav_stack.h"

#include <modules/image.h>

#include <gui_addons/gui_theme.h>

#include <core/check.h>

#include <string>
#include <vector>

namespace {

// Per-object data kept in the block the class reserves with ext_size. The vector and the string
// are created with new in nav_stack_alloc and deleted in nav_stack_destructor, so the block itself
// holds only pointers.
struct NavStackData {
    ui_obj_t* header;                    // the first row
    Image* image;                        // the header picture
    ui_obj_t* label;                     // breadcrumbs, recoloured
    std::vector<const char*>* locations; // bottom first
    std::string* text;                   // what the label shows (borrowed by it)
};

void nav_stack_destructor(ui_obj_t* obj);

} // namespace

// The class fills its parent by default and has no constructor, so nav_stack_alloc fills the data
// block after allocating the widget; registration with the theme happens on the first
// nav_stack_alloc.
extern "C" const ui_class_t nav_stack_class = {
    &widget_class,        // base
    "nav_stack",          // name
    sizeof(NavStackData), // ext_size
    UI_PCT(100),          // width_def
    UI_PCT(100),          // height_def
    nullptr,              // constructor
    nav_stack_destructor, // destructor
    nullptr,              // event
    nullptr,              // draw
    nullptr,              // content_size
};

namespace {

constexpr uint32_t kBreadcrumbColor = 0x777777;

// Resolves a handle to its data block after checking that the handle is non-null and that the
// object really is of this class.
NavStackData* data_of(NavStack* nav) {
    quon_check(nav);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(nav));
    quon_check(ui_obj_has_class(obj, &nav_stack_class));
    return static_cast<NavStackData*>(ui_obj_class_data(obj, &nav_stack_class));
}

// Runs when the widget's object is deleted; the pointers are cleared after the delete so nothing
// is left pointing at freed storage.
void nav_stack_destructor(ui_obj_t* obj) {
    auto* d = static_cast<NavStackData*>(ui_obj_class_data(obj, &nav_stack_class));
    delete d->locations;
    delete d->text;
    d->locations = nullptr;
    d->text = nullptr;
}

// ">  A  >  B  >  #FFFFFF C #": every name but the last in the label's grey, the last in white.
void rebuild_breadcrumbs(NavStackData* d) {
    // Example: locations SETUP, TIMER give ">  SETUP  >  #FFFFFF TIMER #", SETUP in the grey label
    // colour and TIMER in white.
    d->text->clear();
    const size_t count = d->locations->size();
    for(size_t i = 0; i < count; i++) {
        const char* name = (*d->locations)[i];
        if(i + 1 < count) {
            *d->text += ">  ";
            *d->text += name;
            *d->text += "  ";
        } else {
            *d->text += ">  #FFFFFF ";
            *d->text += name;
            *d->text += " #";
        }
    }
    // The label keeps a pointer to the string's buffer rather than a copy, so the text is handed
    // over again after every change to the string.
    ui_label_set_text_static(d->label, d->text->c_str());
    // With no locations the text is empty and the label is hidden.
    if(count == 0) {
        ui_obj_add_flag(d->label, UI_OBJ_FLAG_HIDDEN);
    } else {
        ui_obj_remove_flag(d->label, UI_OBJ_FLAG_HIDDEN);
    }
}

} // namespace

NavStack* nav_stack_alloc(Widget* parent) {
    // The function-local static makes the theme registration run once, on the first call only.
    static const bool registered = (gui_theme_register_class(&nav_stack_class, GuiThemeRoleNavigationStack), true);
    (void)registered;
    Widget* widget = widget_alloc_class(&nav_stack_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    // Column layout: the header row is created first, so the scenes' content, added later with
    // this widget as parent, stacks below it.
    ui_obj_set_flex_flow(obj, UI_FLEX_FLOW_COLUMN);
    auto* d = static_cast<NavStackData*>(ui_obj_class_data(obj, &nav_stack_class));
    d->locations = new std::vector<const char*>();
    d->text = new std::string();

    d->header = ui_obj_create(obj);
    ui_obj_set_size(d->header, UI_PCT(100), UI_SIZE_CONTENT);
    ui_obj_set_flex_flow(d->header, UI_FLEX_FLOW_ROW);
    ui_obj_set_flex_align(d->header, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
    ui_obj_set_style_pad_all(d->header, 2, UI_PART_MAIN);
    ui_obj_set_style_pad_column(d->header, 3, UI_PART_MAIN);
    // Transparent background, so only the picture and the label show in the row.
    ui_obj_set_style_bg_opa(d->header, 0, UI_PART_MAIN);

    d->image = image_alloc(reinterpret_cast<Widget*>(d->header));

    d->label = ui_label_create(d->header);
    ui_label_set_recolor(d->label, true);
    // Breadcrumbs too long for the row are clipped rather than wrapped onto more lines.
    ui_label_set_long_mode(d->label, UI_LABEL_LONG_CLIP);
    ui_obj_set_style_text_color(d->label, ui_color_hex(kBreadcrumbColor), UI_PART_MAIN);
    ui_obj_set_style_text_font(d->label, gui_font_get("tiny5_8"), UI_PART_MAIN);
    // The label takes the width of the row left over after the picture.
    ui_obj_set_flex_grow(d->label, 1);
    // The stack starts empty, so this leaves the label hidden.
    rebuild_breadcrumbs(d);
    return reinterpret_cast<NavStack*>(widget);
}

void nav_stack_free(NavStack* nav) {
    // Called only for its checks.
    data_of(nav);
    widget_free(reinterpret_cast<Widget*>(nav));
}

Widget* nav_stack_get_base(NavStack* nav) {
    data_of(nav);
    return reinterpret_cast<Widget*>(nav);
}

bool nav_stack_set_image(NavStack* nav, const char* file_path) {
    quon_check(file_path);
    return image_set_source(data_of(nav)->image, file_path);
}

void nav_stack_push_location(NavStack* nav, const char* name) {
    quon_check(name);
    NavStackData* d = data_of(nav);
    // Only the pointer is kept, so the text must outlive the entry.
    d->locations->push_back(name);
    rebuild_breadcrumbs(d);
}

void nav_stack_pop_location(NavStack* nav) {
    NavStackData* d = data_of(nav);
    // Popping an empty stack fails this check.
    quon_check(!d->locations->empty());
    d->locations->pop_back();
    rebuild_breadcrumbs(d);
}

size_t nav_stack_get_location_count(NavStack* nav) {
    return data_of(nav)->locations->size();
}

// Points into the string that the next push or pop rewrites.
const char* nav_stack_get_breadcrumbs(NavStack* nav) {
    return data_of(nav)->text->c_str();
}
