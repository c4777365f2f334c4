# nlohmann/json, the JSON writer of --json: header-only, used at build time alone (Debian:
# nlohmann-json3-dev; scripts/install-packages installs it). Gives the target prodisk_json.
find_package(nlohmann_json 3.2 QUIET)
if(nlohmann_json_FOUND)
  add_library(prodisk_json INTERFACE)
  target_link_libraries(prodisk_json INTERFACE nlohmann_json::nlohmann_json)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  # A cross build finds no package for its target; the build machine's headers serve it, copied
  # on their own so that no other header of the build machine comes into the target's build.
  find_path(PRODISK_NLOHMANN_INCLUDE nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH
            PATHS /usr/include /usr/local/include /opt/homebrew/include)
  if(PRODISK_NLOHMANN_INCLUDE)
    file(COPY ${PRODISK_NLOHMANN_INCLUDE}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/json-include)
    add_library(prodisk_json INTERFACE)
    target_include_directories(prodisk_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/json-include)
    return()
  endif()
endif()
message(FATAL_ERROR
  "nlohmann/json (3.2 or later) was not found. Install it: "
  "apt-get install nlohmann-json3-dev (Debian, Ubuntu), brew install nlohmann-json (macOS), "
  "pacman -S mingw-w64-x86_64-nlohmann-json (MSYS2); or run scripts/install-packages.")
