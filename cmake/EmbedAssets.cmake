# vantry_embed_assets(OUTPUT <file.cpp> FUNCTION <name> DIRS <dir>...)
# Generates the C++ source of an AssetTable (desktop/assets.h) from the files of the folders:
# each brotli-compressed, with one sha256 hash source per script. Later folders replace files of
# earlier ones at the same path. The source is made again whenever a file of the folders changes.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc libbrotlidec)

function(vantry_embed_assets)
  cmake_parse_arguments(ARG "" "OUTPUT;FUNCTION" "DIRS" ${ARGN})
  if(NOT TARGET embed_assets)
    # A build-time tool: plain warnings, no sanitizers.
    add_executable(embed_assets ${PROJECT_SOURCE_DIR}/tools/embed-assets/embed_assets.cpp)
    target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)
    target_compile_options(embed_assets PRIVATE -Wall -Wextra)
    if(VANTRY_WERROR)
      target_compile_options(embed_assets PRIVATE -Werror)
    endif()
  endif()
  set(inputs)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
    list(APPEND inputs ${files})
  endforeach()
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND embed_assets ${ARG_OUTPUT} ${ARG_FUNCTION} ${ARG_DIRS}
    DEPENDS embed_assets ${inputs}
    COMMENT "Embedding ${ARG_FUNCTION}"
    VERBATIM)
endfunction()
