# Shipped binaries stripped, their debug information kept beside them.
#
#   diff_strip_keep_debug(target)
#
# After the link, the debug information of TARGET's file goes into
# FILE.debug beside it; the file itself is stripped and names FILE.debug in
# its debug link, so that gdb and addr2line find it there.
function(diff_strip_keep_debug target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${target}>"
            "$<TARGET_FILE:${target}>.debug"
    COMMAND "${CMAKE_STRIP}" --strip-all "$<TARGET_FILE:${target}>"
    COMMAND "${CMAKE_OBJCOPY}" "--add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug"
            "$<TARGET_FILE:${target}>"
    WORKING_DIRECTORY "$<TARGET_FILE_DIR:${target}>"
    COMMENT "${target}: debug information to the .debug file beside it, the file stripped"
    VERBATIM)
endfunction()
