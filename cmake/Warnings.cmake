add_library(kavri_warnings INTERFACE)
if(MSVC)
  target_compile_options(kavri_warnings INTERFACE /W4 /permissive-)
else()
  target_compile_options(kavri_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wno-missing-field-initializers)
endif()
