# Compiles the toolkit for the device's processor (Cortex-M33) and reports the sizes of its
# structures and of its code. Run with cmake -P and:
#   CXX   the cross compiler (arm-none-eabi-g++)   SRC  lib/gui_toolkit
#   FONTS the generated font source                WORK a scratch folder   OUT the report file
set(flags -mcpu=cortex-m33 -mthumb -Os -std=c++20 -fno-exceptions -fno-rtti -Wall -Wextra -Werror
          -Wno-unused-parameter -Wno-missing-field-initializers -I${SRC}/include -I${SRC}/src)
file(MAKE_DIRECTORY ${WORK})

# The library: every source but the PNG decoder, which stands on the host's libpng.
file(GLOB sources ${SRC}/src/*.cpp)
list(FILTER sources EXCLUDE REGEX "image_decoder_png\\.cpp$")
list(APPEND sources ${FONTS})
set(objects)
foreach(source IN LISTS sources)
  get_filename_component(name ${source} NAME_WE)
  execute_process(COMMAND ${CXX} ${flags} -c ${source} -o ${WORK}/${name}.o RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gui_toolkit: ${source} does not build for Cortex-M33:\n${err}")
  endif()
  list(APPEND objects ${WORK}/${name}.o)
endforeach()
get_filename_component(bin_dir ${CXX} DIRECTORY)
find_program(size_tool arm-none-eabi-size HINTS ${bin_dir})
set(code "")
if(size_tool)
  execute_process(COMMAND ${size_tool} -t ${objects} OUTPUT_VARIABLE size_out)
  string(REGEX MATCH "\n[ \t]*([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)[^\n]*\\(TOTALS\\)" m "${size_out}")
  set(code "library code ${CMAKE_MATCH_1} bytes, initialised data ${CMAKE_MATCH_2} bytes, zeroed data ${CMAKE_MATCH_3} bytes (without the PNG decoder)\n")
endif()

# The sizes table, read from the assembly.
execute_process(COMMAND ${CXX} ${flags} -S ${SRC}/target/target_sizes.cpp -o ${WORK}/target_sizes.s
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gui_toolkit: target_sizes.cpp does not build:\n${err}")
endif()
file(STRINGS ${WORK}/target_sizes.s lines)
set(in_table FALSE)
set(values)
foreach(line IN LISTS lines)
  if(line MATCHES "^gui_toolkit_target_sizes:")
    set(in_table TRUE)
  elseif(in_table AND line MATCHES "^[ \t]*\\.(word|4byte)[ \t]+([0-9]+)")
    list(APPEND values ${CMAKE_MATCH_2})
  elseif(in_table AND line MATCHES "^[ \t]*\\.size")
    break()
  endif()
endforeach()
set(names
  "plain object (object + aligned start of class data)"
  "  of which the object struct"
  "  of which the cached drawing values"
  "style attached to an object (entry)"
  "style (header, plus one value per set property)"
  "  one set property"
  "rarely used object data (events, scrolling, group), when used"
  "label data"
  "image data"
  "bar data"
  "canvas data"
  "display")
list(LENGTH names n_names)
list(LENGTH values n_values)
if(NOT n_names EQUAL n_values)
  message(FATAL_ERROR "gui_toolkit: expected ${n_names} sizes, read ${n_values} from ${WORK}/target_sizes.s")
endif()
set(report "GUI toolkit on Cortex-M33 (-mcpu=cortex-m33 -mthumb -Os), sizes in bytes:\n")
math(EXPR last "${n_names} - 1")
foreach(i RANGE ${last})
  list(GET names ${i} name)
  list(GET values ${i} value)
  string(APPEND report "  ${value}\t${name}\n")
endforeach()
string(APPEND report "  ${code}")
file(WRITE ${OUT} "${report}")
message(STATUS "${report}")
