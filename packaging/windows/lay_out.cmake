# Lays out what the installer carries, from the staged build, with the
# debugging information stripped from every program and DLL (the staged
# tree keeps it for the debugger):
#   cmake -DSTAGE=<stage\app\client> -DCORE=<folder with the core> -DREAL_CORE=ON|OFF
#         -DOUT=<folder> -DSTRIP=<x86_64-w64-mingw32-strip> -P lay_out.cmake
# OUT then holds app/client/... and core/win/... as the install does.
foreach(var STAGE CORE OUT STRIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "lay_out.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/app/client" "${OUT}/core/win")
# What a run of the staged client writes beside itself (its settings, the
# flag pictures) is no part of the program.
file(COPY "${STAGE}/" DESTINATION "${OUT}/app/client"
     PATTERN "kavrivpn.ini" EXCLUDE PATTERN "flags" EXCLUDE)
if(REAL_CORE)
  set(core_files xray.exe geoip.dat geosite.dat)
else()
  set(core_files xray.exe)
endif()
foreach(name IN LISTS core_files)
  if(NOT EXISTS "${CORE}/${name}")
    message(FATAL_ERROR "lay_out.cmake: ${CORE}/${name} is missing")
  endif()
  file(COPY "${CORE}/${name}" DESTINATION "${OUT}/core/win")
endforeach()

file(GLOB_RECURSE binaries "${OUT}/*.exe" "${OUT}/*.dll")
foreach(binary IN LISTS binaries)
  # The real core comes as it was made.
  if(REAL_CORE AND binary STREQUAL "${OUT}/core/win/xray.exe")
    continue()
  endif()
  execute_process(COMMAND "${STRIP}" --strip-debug "${binary}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lay_out.cmake: ${STRIP} failed on ${binary}")
  endif()
endforeach()
