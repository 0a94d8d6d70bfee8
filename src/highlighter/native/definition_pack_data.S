/* The definition pack this build wrote (ksyntax/definition_pack_writer.cpp), linked into
   the program byte for byte: read-only data that the system pages in only where the native engine
   reads it. ORVA_DEFINITION_PACK is the pack's path, given by the build. */
  .section .rodata.orva_definition_pack, "a"
  .balign 64
  .globl orva_definition_pack_begin
  .type orva_definition_pack_begin, @object
orva_definition_pack_begin:
  .incbin ORVA_DEFINITION_PACK
  .globl orva_definition_pack_end
  .type orva_definition_pack_end, @object
orva_definition_pack_end:
  .section .note.GNU-stack, "", @progbits
