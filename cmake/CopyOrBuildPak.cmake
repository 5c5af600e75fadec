# cmake -DFROM=... -DTO=... -DTOOL=vela-content -DCONTENT=content/ -P CopyOrBuildPak.cmake
# Copies the archive another build made, or builds one when there is none.
if(EXISTS "${FROM}")
  file(COPY_FILE "${FROM}" "${TO}" ONLY_IF_DIFFERENT)
else()
  execute_process(COMMAND "${TOOL}" "${CONTENT}" "${TO}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "vela-content failed")
  endif()
endif()
