# Each layer's library exposes only its own headers: the include root it exports
# holds one entry, a link named after the layer that points at its directory, so
# "engine/dsp.h" resolves for engine and everything above it, and a header of a
# higher layer does not resolve from below.
function(tq_layer_include_root target scope layer)
  set(root ${CMAKE_BINARY_DIR}/include/${layer})
  if(NOT EXISTS ${root}/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()
