# Boost and nlohmann-json are used as headers only. A cross build takes them from the build
# machine's include folder through a folder that holds nothing else, so that no other header of
# the build machine can shadow the target's own.
set(KVL_HOST_INCLUDE "/usr/include" CACHE PATH "Where the build machine keeps Boost and nlohmann-json")
set(_kvl_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_kvl_headers})
foreach(lib boost nlohmann)
    if(NOT EXISTS ${KVL_HOST_INCLUDE}/${lib})
        message(FATAL_ERROR "${KVL_HOST_INCLUDE}/${lib} is missing (install libboost-dev and nlohmann-json3-dev)")
    endif()
    file(CREATE_LINK ${KVL_HOST_INCLUDE}/${lib} ${_kvl_headers}/${lib} SYMBOLIC)
endforeach()

add_library(kvl_host_headers INTERFACE)
target_include_directories(kvl_host_headers SYSTEM INTERFACE ${_kvl_headers})
add_library(Boost::headers ALIAS kvl_host_headers)
add_library(nlohmann_json::nlohmann_json ALIAS kvl_host_headers)
