# The page's third-party modules (the terminal widget, the hash functions) come from npm: `npm ci`
# copies them from node_modules into web/src/vendor (scripts/vendor.mjs). Without them the
# application would build, but its window would show a page whose terminal never appears, so
# the build stops here and says what to do. The list of files is the one vendor.mjs copies.
function(zelvor_require_page_modules SOURCE_DIR)
  set(list_file ${SOURCE_DIR}/scripts/vendor-files.json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(READ ${list_file} files)
  string(JSON count LENGTH "${files}")
  math(EXPR last "${count} - 1")
  set(missing "")
  foreach(index RANGE ${last})
    string(JSON target GET "${files}" ${index} 1)
    if(NOT EXISTS ${SOURCE_DIR}/web/src/vendor/${target})
      list(APPEND missing "web/src/vendor/${target}")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing_text)
    message(FATAL_ERROR
      "The page's npm-provided modules are missing (${missing_text}). "
      "Run `npm ci --no-audit --no-fund` in ${SOURCE_DIR} (it installs them and copies them into "
      "web/src/vendor), then build again.")
  endif()
endfunction()
