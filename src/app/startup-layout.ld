/* Added to lld's own layout (INSERT), for the release link. Every start
   enters .init, .fini and the PLT; left after the text, 1 MB from the
   functions that the order file places first, they cost a page fault of
   their own. Here they open the text instead, at a 64 KB boundary: the
   kernel maps a file's pages one 64 KB-aligned window per fault, and the
   start-up functions that follow them fill two such windows, not three. */
SECTIONS {
  .init ALIGN(0x10000) : { KEEP (*(SORT_NONE(.init))) }
  .fini : { KEEP (*(SORT_NONE(.fini))) }
  .plt : { *(.plt) *(.iplt) }
} INSERT BEFORE .text;
