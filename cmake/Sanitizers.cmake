# Applies ZELVI_SANITIZE to everything built in this tree.
if(ZELVI_SANITIZE)
  list(JOIN ZELVI_SANITIZE "," _zelvi_san)
  add_compile_options(-fsanitize=${_zelvi_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_zelvi_san})
endif()
