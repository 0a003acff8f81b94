# The Windows client: a GUI-subsystem program with its application manifest
# and version record, staged with every DLL it loads, so that the staged
# folder (stage\app\client) runs as it is, on Windows or under Wine:
#   kavrivpn.exe, Qt5Core/Gui/Widgets/Network.dll, platforms\qwindows.dll,
#   styles\qwindowsvistastyle.dll, libssl-3-x64.dll, libcrypto-3-x64.dll,
#   libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll,
#   kavrivpn-http.dll, kavrivpn-guard.exe, kavrivpn-proxy-off.exe,
#   version.txt, logo.png, logo@2x.png, power.png, power@2x.png, qtbase_ru.qm

# Windows' version records have four numbers.
set(KAVRI_FILE_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(KAVRI_FILE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")

# Qt's DLLs and plugins a Widgets program of these modules needs, as
# "<DLL>|<folder under the program's folder>".
function(kavri_windows_qt_files out)
  set(files)
  foreach(module IN ITEMS Core Gui Widgets Network)
    list(APPEND files "$<TARGET_FILE:Qt5::${module}>|.")
  endforeach()
  list(APPEND files "$<TARGET_FILE:Qt5::QWindowsIntegrationPlugin>|platforms")
  if(TARGET Qt5::QWindowsVistaStylePlugin)
    list(APPEND files "$<TARGET_FILE:Qt5::QWindowsVistaStylePlugin>|styles")
  endif()
  foreach(dll IN LISTS KAVRI_WINDOWS_OPENSSL_DLLS KAVRI_WINDOWS_RUNTIME_DLLS)
    list(APPEND files "${dll}|.")
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(kavri_windows_dll_copy_commands folder out)
  kavri_windows_qt_files(files)
  set(commands)
  foreach(entry IN LISTS files)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 file)
    list(GET parts 1 sub)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}/${sub}"
                         COMMAND ${CMAKE_COMMAND} -E copy_if_different "${file}" "${folder}/${sub}")
  endforeach()
  set(${out} ${commands} PARENT_SCOPE)
endfunction()

# kavri_stage_windows_dlls(<target> <folder>): copies, after <target> is
# linked, Qt's DLLs and plugins, OpenSSL's and the C++ runtime's into
# <folder> (where the program's folder is).
function(kavri_stage_windows_dlls target folder)
  kavri_windows_dll_copy_commands("${folder}" commands)
  add_custom_command(TARGET ${target} POST_BUILD ${commands} VERBATIM)
endfunction()

# kavri_windows_dlls_target(<name> <folder>): a target that copies the same
# DLLs into <folder>, for programs that must find them there as soon as they
# are linked (a test program the build runs to list its tests).
function(kavri_windows_dlls_target name folder)
  kavri_windows_dll_copy_commands("${folder}" commands)
  add_custom_target(${name} ${commands} VERBATIM)
endfunction()

function(kavri_make_windows_client target)
  set(manifest "${CMAKE_CURRENT_BINARY_DIR}/kavrivpn.manifest")
  set(KAVRI_MANIFEST_FILE "${manifest}")
  configure_file(${PROJECT_SOURCE_DIR}/src/kavrivpn/windows/kavrivpn.manifest.in "${manifest}" @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/src/kavrivpn/windows/kavrivpn.rc.in "${CMAKE_CURRENT_BINARY_DIR}/kavrivpn.rc" @ONLY)
  target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/kavrivpn.rc")
  # The resource compiler doesn't see a change of the manifest it includes.
  set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/kavrivpn.rc" PROPERTIES OBJECT_DEPENDS "${manifest}")
  # No console window beside the window (-mwindows); main() stays the entry.
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON KAVRI_SHARED_RUNTIME ON)
  kavri_stage_windows_dlls(${target} "${KAVRIVPN_STAGE_DIR}")
  # The helpers the client starts from its own folder.
  foreach(helper IN ITEMS kavrivpn-guard kavrivpn-proxy-off kavri_http_module)
    if(TARGET ${helper})
      add_dependencies(${target} ${helper})
    endif()
  endforeach()
endfunction()
