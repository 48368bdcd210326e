/* Where lld puts the code that is no function of the program's own (CMakeLists.txt links with
   this and the function order): the start-up and exit code of .init and .fini and the PLT, the
   calls into the shared libraries every run makes, lie at the start of the text, in the same
   64 KiB window as the functions a run executes first, instead of behind the last function of
   the text, where they kept a window of their own resident (bench/README.md, "The function
   order, and the list run's peak memory again"). INSERT keeps the rest of the default layout. */
SECTIONS
{
  .init : { KEEP (*(SORT_NONE(.init))) }
  .plt : { *(.plt) *(.iplt) }
  .fini : { KEEP (*(SORT_NONE(.fini))) }
}
INSERT BEFORE .text;
