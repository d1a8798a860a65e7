# Fails when a source of a lower library includes a header of a higher one, so the
# libraries stay a graph without cycles. Run with -DSOURCE_DIR=<project>/src.
#
# Each entry: the library, its folders under src/, and the folders it may include
# besides its own (everything below it), comma-separated.
cmake_minimum_required(VERSION 3.25)

set(layers
  "pp|pp|"
  "encoders|plugin/encoders|"
  "page|plugin/page|plugin/encoders,pp"
  "korvath|nc_korvath,common,encrypt|plugin/encoders,plugin/page,pp"
  "plugin|plugin/controller,plugin/direct,plugin/gateway,plugin/icons|nc_korvath,common,encrypt,plugin/encoders,plugin/page,pp"
  "demo|demo|"
)

set(failures "")
foreach(layer IN LISTS layers)
  string(REPLACE "|" ";" parts "${layer}")
  list(GET parts 0 name)
  list(GET parts 1 own)
  list(GET parts 2 below)
  string(REPLACE "," ";" own "${own}")
  string(REPLACE "," ";" below "${below}")
  set(allowed ${own} ${below})
  foreach(dir IN LISTS own)
    file(GLOB_RECURSE files ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.c)
    foreach(f IN LISTS files)
      file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(inc IN LISTS includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" path "${inc}")
        set(ok FALSE)
        foreach(prefix IN LISTS allowed)
          if(prefix AND path MATCHES "^${prefix}/")
            set(ok TRUE)
          endif()
        endforeach()
        if(NOT ok)
          file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
          list(APPEND failures "src/${rel} (library ${name}) includes \"${path}\"")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "A library reaches into a library above it:\n  ${text}")
endif()
