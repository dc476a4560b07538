# kalvoren_embed(<target> <symbol> <file>)
# Puts the bytes of <file> into the program's read-only data under <symbol>
# (std::string_view <symbol>() is declared by the caller). The file is
# referenced with .incbin, so nothing is copied at start-up.
function(kalvoren_embed target symbol file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${target}_${symbol}.S")
  file(WRITE "${asm}.in"
"    .section .rodata
    .global ${symbol}_begin
    .global ${symbol}_end
    .balign 16
${symbol}_begin:
    .incbin \"${abs}\"
${symbol}_end:
    .byte 0
    .section .note.GNU-stack,\"\",%progbits
")
  configure_file("${asm}.in" "${asm}" COPYONLY)
  set_source_files_properties("${asm}" PROPERTIES LANGUAGE ASM OBJECT_DEPENDS "${abs}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()
