# The layers of src/, one folder each, from the bottom up, and the layers each one uses.
# Arrows point down only: a layer may use only layers before it in TESSARINE_LAYERS. Its
# library links exactly the layers it names here, and its sources include from no others
# (cmake/check_layer_includes.cmake, the test layer_includes). Read by CMakeLists.txt and by
# that check.
set(TESSARINE_LAYERS core http tls db api schema domain identity webapp service desktop app)
set(TESSARINE_USES_core)
set(TESSARINE_USES_http core)
set(TESSARINE_USES_tls core)
set(TESSARINE_USES_db core)
set(TESSARINE_USES_api core db http)
set(TESSARINE_USES_schema core db)
set(TESSARINE_USES_domain core db api)
set(TESSARINE_USES_identity core db http api domain)
set(TESSARINE_USES_webapp core http api domain identity)
set(TESSARINE_USES_service core db http api schema domain identity webapp)
set(TESSARINE_USES_desktop core db schema)
set(TESSARINE_USES_app core http tls db api schema domain identity webapp service)

foreach(layer IN LISTS TESSARINE_LAYERS)
  list(FIND TESSARINE_LAYERS ${layer} layerAt)
  foreach(used IN LISTS TESSARINE_USES_${layer})
    list(FIND TESSARINE_LAYERS ${used} usedAt)
    if(usedAt LESS 0 OR usedAt GREATER_EQUAL layerAt)
      message(FATAL_ERROR "layer ${layer} uses ${used}, which is not a layer below it")
    endif()
  endforeach()
endforeach()
