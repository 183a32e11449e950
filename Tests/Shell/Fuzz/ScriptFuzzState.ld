/* ShellScriptFuzz: the static data of the Shell's own files and of the
   system libraries it links, gathered in one section that the fuzz target
   copies after the library constructors ran and puts back after each
   script. The host platform's data stays where it is. */
SECTIONS
{
  .shell_state : ALIGN(64)
  {
    __shell_state_start = .;
    *ShellScriptFuzz.dir/__/__/ZuvazOda/*(.data .data.* .bss .bss.*)
    *ZuvazOda/*.a:*(.data .data.* .bss .bss.*)
    *ModulePkg/*.a:*(.data .data.* .bss .bss.*)
    *BasePkg/*.a:*(.data .data.* .bss .bss.*)
    . = ALIGN(64);
    __shell_state_end = .;
  }
}
INSERT AFTER .data;
