# Debian packages from one install: glimra (programs, runtime, class
# library, recorders, receiver, schemas, docs, system registration),
# glimra-dev (headers, CMake package, pkg-config file), glimra-harness (the
# Qt window, kept apart because Qt is large), zelmor-service (the reporting
# service with its systemd unit) and, when the Python module is
# built, python3-glimra. Dependencies on other packages
# come from the shared libraries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimra)
set(CPACK_PACKAGE_VENDOR "Glimra maintainers")
set(CPACK_PACKAGE_CONTACT "Glimra maintainers <maintainers@glimra.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description begins with its own synopsis line; CPack would
# put the project's summary before it unless that is left at CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The tree is built for its own prefix (paths between folders are compiled
# in): the package installs where the build was configured for, /usr for a
# Debian package (./run package).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${GLIMRA_COMPONENTS})
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://glimra.example")
# dpkg-shlibdeps looks for the runtime in the glimra package being made.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR} ${CMAKE_BINARY_DIR}/${GLIMRA_CLASS_LIBRARY_DIR})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME glimra)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
# The libraries the platform layer opens when a member first needs them
# (platform/posix/*_library.h, platform/postgresql/libpq_library.h) are
# invisible to dpkg-shlibdeps: their packages are the owners of the SONAMEs
# found at configure time. libpq (a PostgreSQL results database) is only
# recommended; the others, libcurl among them, are depended on.
function(glimra_deb_owner out soname)
  execute_process(COMMAND dpkg-query -S "*/${soname}" OUTPUT_VARIABLE owners
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND owners MATCHES "^([^:,\n]+)")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    message(WARNING "No Debian package holds ${soname}; glimra will not depend on it")
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
set(glimra_runtime_depends)
foreach(soname ${GLIMRA_CURL_SONAME} ${GLIMRA_LIBXML2_SONAME} ${GLIMRA_SQLITE_SONAME} ${GLIMRA_PNG_SONAME}
               ${GLIMRA_X11_SONAME} ${GLIMRA_XEXT_SONAME} ${GLIMRA_CRYPTO_SONAME})
  glimra_deb_owner(owner ${soname})
  if(owner)
    list(APPEND glimra_runtime_depends ${owner})
  endif()
endforeach()
list(JOIN glimra_runtime_depends ", " glimra_runtime_depends)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${glimra_runtime_depends}")
set(glimra_runtime_recommends "ffmpeg, xvfb")
glimra_deb_owner(owner ${GLIMRA_LIBPQ_SONAME})
if(owner)
  string(APPEND glimra_runtime_recommends ", ${owner}")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "${glimra_runtime_recommends}")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "automation library for test scripts and synthetic monitoring
The GlimraTest automation object, created by ProgID: settings and state in
per-user INI files, timed transactions, test-log and results reporting,
screen evidence and everyday chores. The glimra command is the host for
shell scripts; the class is registered for every user. Includes the screen
recorders (which use ffmpeg), the reporting service stand-in and the SQL
schemas of the results database.")
glimra_full_path(registry_full ${GLIMRA_REGISTRY_DIR})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/runtime/conffiles "${registry_full}/classes.ini\n")
# The runtime is a shared library in the loader's folders: ldconfig learns of
# it through the trigger.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/runtime/conffiles ${CMAKE_CURRENT_BINARY_DIR}/runtime/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME glimra-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "glimra (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "automation library for test scripts - development files
Headers of the Glimra automation runtime, the CMake package
(find_package(Glimra), target Glimra::automation) and the pkg-config file
glimra-automation, for C++ hosts that create GlimraTest objects by ProgID.")

set(CPACK_DEBIAN_HARNESS_PACKAGE_NAME glimra-harness)
set(CPACK_DEBIAN_HARNESS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_HARNESS_PACKAGE_DEPENDS "glimra (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_HARNESS_DESCRIPTION
    "automation library for test scripts - harness window
A Qt window to try the GlimraTest object by hand: one button per task, the
answer shown beside it.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME zelmor-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "glimra (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "nginx")
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "automation library for test scripts - reporting service
zelmor-service keeps the reports of glimra agents (transaction uploads,
comments, pictures, test-log entries) in SQLite or PostgreSQL, each once,
from agents that give one of their tokens. Runs as the systemd unit
zelmor-service.service with its settings in
/etc/zelmor-service/zelmor-service.conf; an example TLS front for nginx
is included.")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/service/conffiles "${ZELMOR_SERVICE_CONFIG}\n")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/service/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/zelmor-service/postinst ${CMAKE_CURRENT_SOURCE_DIR}/zelmor-service/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/zelmor-service/postrm)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(GLIMRA_BUILD_PYTHON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-glimra)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The extension module is built for one interpreter version, as Debian's
  # python3:Depends would say.
  string(REPLACE "." ";" python_parts ${GLIMRA_PYTHON_VERSION})
  list(GET python_parts 0 python_major)
  list(GET python_parts 1 python_minor)
  math(EXPR python_next "${python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "glimra (= ${PROJECT_VERSION}), python3 (>= ${GLIMRA_PYTHON_VERSION}~), python3 (<< ${python_major}.${python_next})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pytest")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
      "automation library for test scripts - Python module
The glimra module: GlimraTest objects created by ProgID with their members
called by name, typed stubs for editors, and a pytest plugin
(pytest -p glimra.pytest_plugin --glimra) that registers each test's result
in the results database.")
  # Byte-code is compiled on install and removed before removal, so a purge
  # leaves no __pycache__ folders behind.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_SOURCE_DIR}/python3-glimra/postinst ${CMAKE_CURRENT_SOURCE_DIR}/python3-glimra/prerm)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
