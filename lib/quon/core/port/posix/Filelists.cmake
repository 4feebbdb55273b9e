# POSIX port of the core runtime: tasks on POSIX threads, time, interrupts, faults on signals,
# the heap region, the standard output binding, and the allocator replacement. A board that
# runs on a POSIX host includes this file and names quon_port_posix as its port.

set(QUON_PORT_POSIX_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(quon_port_posix STATIC
  ${QUON_PORT_POSIX_DIR}/posix_fault.cpp
  ${QUON_PORT_POSIX_DIR}/posix_isr.cpp
  ${QUON_PORT_POSIX_DIR}/posix_kernel.cpp
  ${QUON_PORT_POSIX_DIR}/posix_memory.cpp
  ${QUON_PORT_POSIX_DIR}/posix_stdio.cpp
  ${QUON_PORT_POSIX_DIR}/posix_task.cpp
  ${QUON_PORT_POSIX_DIR}/posix_time.cpp)
target_link_libraries(quon_port_posix PUBLIC quon_port_api Threads::Threads)
# Programs on the core runtime resolve their library calls at load time: lazy binding would run
# the dynamic linker's resolver (which saves the whole vector register file, kilobytes of stack)
# on whichever thread first calls a function, and that thread's stack figures would show it.
target_link_options(quon_port_posix INTERFACE -Wl,-z,now)
kivo_warnings(quon_port_posix)

# Routes malloc/new of a program to the firmware heap (simulator and the dedicated heap test).
# Never link it when QUON_SYSTEM_ALLOCATOR is ON (sanitizer builds).
add_library(quon_heap_allocator OBJECT ${QUON_PORT_POSIX_DIR}/posix_malloc.cpp)
target_link_libraries(quon_heap_allocator PUBLIC quon_core)
kivo_warnings(quon_heap_allocator)
