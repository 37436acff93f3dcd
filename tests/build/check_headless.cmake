# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# cmake -DPROGRAM=<file> -P check_headless.cmake
# Fails when PROGRAM needs GStreamer or Qt Multimedia: its own dynamic section (readelf -d) and
# everything the loader would bring in with it (ldd).
set(forbidden "libgst[a-z0-9_-]*|libQt6Multimedia[a-zA-Z]*|libglimmora-app")
foreach(tool IN ITEMS readelf ldd)
    if(tool STREQUAL "readelf")
        execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    else()
        execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    endif()
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${tool} failed on ${PROGRAM}")
    endif()
    string(REGEX MATCHALL "${forbidden}" found "${out}")
    if(found)
        list(REMOVE_DUPLICATES found)
        message(FATAL_ERROR "${PROGRAM} loads ${found} (seen by ${tool})")
    endif()
endforeach()
message(STATUS "${PROGRAM}: no GStreamer, no Qt Multimedia")
