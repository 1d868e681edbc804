# vexil-invoke answers a name that is not a command with the framework's text and echoes ids.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/invoke_in.txt
    "{\"cmd\":\"nope\",\"args\":{},\"id\":7}\n{\"cmd\":\"Stat\"}\n")
execute_process(COMMAND ${INVOKE}
    INPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/invoke_in.txt
    OUTPUT_VARIABLE out RESULT_VARIABLE rc TIMEOUT 30)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vexil-invoke exited with ${rc}")
endif()
string(FIND "${out}" "{\"err\":\"Command nope not found\",\"id\":7}" a)
string(FIND "${out}" "{\"err\":\"Command Stat not found\"}" b)
if(a EQUAL -1 OR b EQUAL -1)
    message(FATAL_ERROR "unexpected answers:\n${out}")
endif()
