# The launcher's page: the Svelte front end at the repository root (package.json, index.html,
# src/, and public/, copied as it is), built by vite into the build tree.
#
# zelvo_front_end(<target> <out-folder>): the target <target> that builds the page into
# <out-folder>, and in the caller's scope ZELVO_FRONT_END_STAMP, the file that the build touches
# last (name it as BUILT_BY of zelvo_embed_assets()). The build runs `npm ci` in the repository
# root when package-lock.json changes (node_modules/ there is what the front end's tests use too,
# and it is shared by every build tree),
# then `vite build` when anything it reads changes: src/, public/, index.html, the configs, the
# native bindings, the installed packages, or ZELVO_PAGE_SENTRY_DSN.
set(ZELVO_FRONT_END_ROOT ${PROJECT_SOURCE_DIR}/.. CACHE INTERNAL "")
get_filename_component(ZELVO_FRONT_END_ROOT ${ZELVO_FRONT_END_ROOT} ABSOLUTE)

# vite 8 needs node 20.19 or newer.
function(zelvo_require_node)
  find_program(ZELVO_NODE node)
  find_program(ZELVO_NPM npm)
  if(NOT ZELVO_NODE OR NOT ZELVO_NPM)
    message(FATAL_ERROR "The launcher's page needs node 20.19 or newer with npm (scripts/install-deps.sh installs them); not found on PATH")
  endif()
  execute_process(COMMAND ${ZELVO_NODE} --version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  string(REGEX REPLACE "^v" "" version "${version}")
  if(NOT status EQUAL 0 OR NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$" OR version VERSION_LESS 20.19)
    message(FATAL_ERROR "The launcher's page needs node 20.19 or newer; ${ZELVO_NODE} is '${version}' (scripts/install-deps.sh installs a newer one)")
  endif()
endfunction()

function(zelvo_front_end target out)
  zelvo_require_node()
  set(root ${ZELVO_FRONT_END_ROOT})
  set(stamps ${CMAKE_CURRENT_BINARY_DIR}/${target})

  # The packages are installed once for every build tree: the stamp lives beside them, and goes
  # when node_modules/ is removed.
  set(packages_stamp ${root}/node_modules/.zelvo-npm-ci.stamp)
  add_custom_command(
    OUTPUT ${packages_stamp}
    COMMAND ${ZELVO_NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${packages_stamp}
    DEPENDS ${root}/package-lock.json ${root}/package.json
    WORKING_DIRECTORY ${root}
    COMMENT "Installing the front end's packages (npm ci)"
    VERBATIM)

  # The DSN is compiled into the page: a changed value builds it again.
  set(settings_file ${stamps}/page-settings.txt)
  file(CONFIGURE OUTPUT ${settings_file} CONTENT "VITE_ZELVO_SENTRY_DSN=${ZELVO_PAGE_SENTRY_DSN}\n")

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS LIST_DIRECTORIES false ${root}/src/* ${root}/public/*)
  file(GLOB bindings CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bindings/*.ts)
  add_custom_command(
    OUTPUT ${stamps}/page.stamp
    COMMAND ${CMAKE_COMMAND} -E env "VITE_ZELVO_SENTRY_DSN=${ZELVO_PAGE_SENTRY_DSN}"
            ${ZELVO_NODE} node_modules/vite/bin/vite.js build --logLevel warn --outDir ${out} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${stamps}/page.stamp
    DEPENDS ${packages_stamp} ${settings_file} ${sources} ${bindings}
            ${root}/index.html ${root}/vite.config.ts ${root}/svelte.config.js ${root}/tsconfig.json
            ${root}/tsconfig.node.json
    WORKING_DIRECTORY ${root}
    COMMENT "Building the launcher's page (vite)"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${stamps}/page.stamp)
  set(ZELVO_FRONT_END_STAMP ${stamps}/page.stamp PARENT_SCOPE)
endfunction()
