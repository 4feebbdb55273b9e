#pragma once

// Record registry: the system's service directory, a name to one object pointer.

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

void quon_record_init(void);
bool quon_record_exists(const char* name);
void quon_record_create(const char* name, void* data);
bool quon_record_destroy(const char* name);
/// Waits without limit until the record exists; counts one holder.
void* quon_record_open(const char* name);
void quon_record_close(const char* name);

#ifdef __cplusplus
}
#endif
