# kvl_add_windows_resources(<target> <description> [MANIFEST_AS_DATA]): icon, version information
# and the administrator manifest for a Windows program; nothing elsewhere. MANIFEST_AS_DATA
# carries the manifest as plain data (resource "KVL_MANIFEST") for a test program, which must
# start without elevation.
set(KVL_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(kvl_add_windows_resources target description)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(R "MANIFEST_AS_DATA" "" "" ${ARGN})
    set(KVL_TARGET ${target})
    set(KVL_DESCRIPTION ${description})
    if(R_MANIFEST_AS_DATA)
        set(KVL_MANIFEST_NAME KVL_MANIFEST)
        set(KVL_MANIFEST_TYPE RCDATA)
    else()
        set(KVL_MANIFEST_NAME CREATEPROCESS_MANIFEST_RESOURCE_ID)
        set(KVL_MANIFEST_TYPE RT_MANIFEST)
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${KVL_WINDOWS_DIR}/kvlmptool.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    if(MSVC)
        # The manifest comes from the resource file alone.
        target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
endfunction()

# kvl_install_windows_program(<target>): installs the program and, through windeployqt, the Qt
# libraries and plug-ins it needs beside it, so the install folder runs on a machine without Qt.
function(kvl_install_windows_program target)
    if(NOT WIN32)
        return()
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION .)
    get_target_property(qmake Qt5::qmake IMPORTED_LOCATION)
    get_filename_component(qt_bin ${qmake} DIRECTORY)
    find_program(KVL_WINDEPLOYQT windeployqt HINTS ${qt_bin} REQUIRED)
    install(CODE "
        execute_process(
            COMMAND \"${KVL_WINDEPLOYQT}\" --release --no-translations
                    \"\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${target}>\"
            RESULT_VARIABLE kvl_deploy_result)
        if(NOT kvl_deploy_result EQUAL 0)
            message(FATAL_ERROR \"windeployqt failed for ${target}: \${kvl_deploy_result}\")
        endif()")
endfunction()
