@echo -off
# Lines of many references: each name takes its turn in the order the
# variables were set, as on a short line.
set c ^%a^%
set a 1
set b 2
set ab 3
set j J
set pJq joined
echo [%a%%b%] [%b%a%] [%a%a%a%] [%ab%] [%abc%] [^%a%] [100%] [%c%]
echo [%a%%b%] [%b%a%] [%a%a%a%] [%ab%] [%abc%] [^%a%] [100%] [%c%] %zz% %zz% %zz% %zz% %zz% %zz% %zz% %zz% %zz%
echo %p%j%q% %zz% %zz% %zz% %zz% %zz% %zz% %zz% %zz% %zz%
# Lines of many pipes: every side is checked before any runs; the bars in
# quotes or after a caret are text. The unknown side ends the script.
echo never | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo "a|b" ^| last
echo never | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | echo skipped | nosuch | echo not run
