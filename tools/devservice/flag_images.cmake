# The flag image routes of the stand-in world, a library of their own so the
# service stand-in can mount them and tests can serve them alone.
find_package(ZLIB REQUIRED)
add_library(kavri_flag_images STATIC
  ${CMAKE_CURRENT_LIST_DIR}/flag_images.h
  ${CMAKE_CURRENT_LIST_DIR}/flag_images.cpp)
target_include_directories(kavri_flag_images PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kavri_flag_images PUBLIC PkgConfig::HTTPLIB PRIVATE ZLIB::ZLIB kavri_warnings)
