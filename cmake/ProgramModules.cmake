# The modules the client's code loads from its program's folder on first use
# (kavrivpn-http.so, kavrivpn-token.so, kavrivpn-desktop.so), built into the
# staged tree.
#
# kavri_place_program_modules(<target>): links to every module beside the
# executable <target> (a test or benchmark outside the staged tree), where
# the program looks for them. Links, not copies: the command runs only when
# <target> itself is linked again, and a copy would then keep an old module
# after a change to the module alone.
function(kavri_place_program_modules target)
  foreach(module IN ITEMS kavri_http_module kavri_token_module kavri_desktop_module)
    if(TARGET ${module})
      kavri_place_module(${target} ${module})
    endif()
  endforeach()
endfunction()

function(kavri_place_module target module)
  add_dependencies(${target} ${module})
  # Several programs of one folder may be linked at once: each makes a link
  # of its own and renames it over the shared name, which is atomic, where
  # replacing the link in place (remove, then create) can fail when two
  # builds do it together.
  set(link "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:${module}>")
  set(own_link "$<TARGET_FILE_DIR:${target}>/.$<TARGET_FILE_NAME:${module}>.${target}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND rm -f ${own_link}
    COMMAND ln -s $<TARGET_FILE:${module}> ${own_link}
    COMMAND mv -f -T ${own_link} ${link}
    VERBATIM)
endfunction()

# The earlier name, for programs that only ever used the HTTP module.
function(kavri_place_http_module target)
  kavri_place_program_modules(${target})
endfunction()
