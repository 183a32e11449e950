@echo -off
# goto forward, backward through the wrap-around, and to a missing label.
goto forward
echo skipped
:forward
echo at forward
set visited no
:top
if %visited% == yes then
  goto done
endif
set visited yes
echo going back
goto TOP
:done
echo done
fs0:\gotoloop.nsh

goto nowhere
echo not reached
