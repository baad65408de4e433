# Copies what the pages need into a runnable folder: the page files, the locale file, the API
# document with its viewer, and the browser libraries from node_modules (scripts/setup installs
# them). Used by the build's stage step and by scripts/build-windows:
#   cmake -DSOURCE=<repository> -DSTAGE=<folder> -P cmake/stage_pages.cmake
set(NODE_MODULES ${SOURCE}/node_modules)
set(VENDOR ${STAGE}/html/static/vendor)
file(GLOB SWAGGER_ASSETS ${NODE_MODULES}/swagger-ui-dist/*.js ${NODE_MODULES}/swagger-ui-dist/*.css
  ${NODE_MODULES}/swagger-ui-dist/*.png)
file(GLOB NOBLE_CIPHERS ${NODE_MODULES}/@noble/ciphers/*.js)
set(COPIES
  "${NODE_MODULES}/preact/dist/preact.module.js|${VENDOR}/preact"
  "${NODE_MODULES}/preact/hooks/dist/hooks.module.js|${VENDOR}/preact"
  "${NODE_MODULES}/htm/dist/htm.module.js|${VENDOR}"
  "${NODE_MODULES}/signature_pad/dist/signature_pad.js|${VENDOR}/signature_pad"
  "${NODE_MODULES}/qr/index.js|${VENDOR}/qr"
  "${SOURCE}/conf/locales/zh-cn.yaml|${STAGE}/conf/locales"
  "${SOURCE}/swagger/doc.json|${STAGE}/swagger")
foreach(f ${SWAGGER_ASSETS})
  list(APPEND COPIES "${f}|${STAGE}/swagger")
endforeach()
foreach(f ${NOBLE_CIPHERS})
  list(APPEND COPIES "${f}|${VENDOR}/noble-ciphers")
endforeach()
if(NOT SWAGGER_ASSETS OR NOT NOBLE_CIPHERS)
  message(FATAL_ERROR "browser libraries missing from ${NODE_MODULES}: run scripts/setup")
endif()
file(COPY ${SOURCE}/html DESTINATION ${STAGE})
foreach(pair ${COPIES})
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "${from} missing: run scripts/setup")
  endif()
  file(MAKE_DIRECTORY ${to})
  file(COPY ${from} DESTINATION ${to})
endforeach()
