# In a cross build the tests pass -DEMULATOR=<the user-mode emulator>: the
# programs under test (TOOL, SIM) are then started through it.
if(EMULATOR)
  foreach(program TOOL SIM)
    if(DEFINED ${program})
      set(${program} ${EMULATOR} ${${program}})
    endif()
  endforeach()
endif()
