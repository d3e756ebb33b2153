# A Python with PIL (Debian's python3-pil) for build steps that read fonts and PNG files. The first
# python3 on PATH may be another installation without it, so the system's own is tried as well.
set(ZV5_PYTHON_PIL "" CACHE FILEPATH "Python interpreter that can import PIL")
if(NOT ZV5_PYTHON_PIL)
  find_program(_zv5_python_path python3)
  foreach(candidate ${_zv5_python_path} /usr/bin/python3)
    if(candidate)
      execute_process(COMMAND ${candidate} -c "import PIL" RESULT_VARIABLE _zv5_pil_missing
                      OUTPUT_QUIET ERROR_QUIET)
      if(_zv5_pil_missing EQUAL 0)
        set(ZV5_PYTHON_PIL ${candidate} CACHE FILEPATH "Python interpreter that can import PIL" FORCE)
        break()
      endif()
    endif()
  endforeach()
  if(NOT ZV5_PYTHON_PIL)
    message(FATAL_ERROR "No python3 with PIL found (Debian package python3-pil)")
  endif()
endif()
