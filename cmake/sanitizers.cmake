# PELU_SANITIZE=address,undefined (debug preset) or thread (concurrency tests).
if(PELU_SANITIZE)
  add_compile_options(-fsanitize=${PELU_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PELU_SANITIZE})
endif()
