/* ShellScriptFuzz: the static data of the Shell's own files and of the
   system libraries it links, gathered in one section that the fuzz target
   copies after the library constructors ran and puts back after each
   script. The host platform's data stays where it is. Their constants that
   only relocation writes, the sanitizers' descriptions of their globals,
   the undefined-behaviour checks' source locations and types (written only
   by a report, which ends the process) and the coverage's tables of switch
   values are taken first into a section of their own that is not copied. */
SECTIONS
{
  .shell_fixed :
  {
    *ShellScriptFuzz.dir/__/__/ZuvazOda/*(.data.rel.ro .data.rel.ro.* .data.__unnamed_* .data..L__unnamed_* .data.__sancov_gen_*)
    *ZuvazOda/*.a:*(.data.rel.ro .data.rel.ro.* .data.__unnamed_* .data..L__unnamed_* .data.__sancov_gen_*)
    *ModulePkg/*.a:*(.data.rel.ro .data.rel.ro.* .data.__unnamed_* .data..L__unnamed_* .data.__sancov_gen_*)
    *BasePkg/*.a:*(.data.rel.ro .data.rel.ro.* .data.__unnamed_* .data..L__unnamed_* .data.__sancov_gen_*)
  }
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
