# The include check held to a small tree of its own: it must name each include from a layer
# not used, by file and line, and let pass what is allowed.
#   cmake -DCHECK=<cmake/check_layer_includes.cmake> -DWORK=<scratch folder> -P <this file>
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})

# name -> (file under src/, its text, whether the check must name it)
set(cases
  "domain/upward.hpp|#pragma once\n#include \"service/routes.hpp\"\n|domain/upward.hpp:2:"
  "core/upward.cpp|// one line first\n  #  include \"http/router.hpp\"\n|core/upward.cpp:2:"
  "api/sideways.cpp|#include \"schema/diff.hpp\"\n|api/sideways.cpp:1:"
  "domain/fine.cpp|#include \"domain/fine.hpp\"\n#include \"db/db.hpp\"\n#include <boost/beast.hpp>\n#include \"support/wait.hpp\"\n|"
  "app/main_tool.cpp|#include \"desktop/shell.hpp\"\n#include \"service/routes.hpp\"\n|"
  "service/routes_test.cpp|#include \"app/service.hpp\"\n|"
  "db/comment.cpp|// #include \"domain/users.hpp\" is what this file must never do\n|")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 path)
  list(GET parts 1 text)
  string(REPLACE "\\n" "\n" text "${text}")
  file(WRITE ${WORK}/src/${path} "${text}")
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK} -P ${CHECK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
set(failures "")
if(rc EQUAL 0)
  string(APPEND failures "the check passed a tree with includes up and across the layers\n")
endif()
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 path)
  list(LENGTH parts n)
  set(expected "")
  if(n GREATER 2)
    list(GET parts 2 expected)
  endif()
  string(FIND "${out}" "src/${path}:" at)
  if(expected STREQUAL "" AND NOT at EQUAL -1)
    string(APPEND failures "src/${path} was named, though its includes are allowed\n")
  elseif(NOT expected STREQUAL "")
    string(FIND "${out}" "src/${expected}" named)
    if(named EQUAL -1)
      string(APPEND failures "src/${expected} was not named\n")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}the check said:\n${out}")
endif()
message("the check names each include from a layer not used, and only those")
