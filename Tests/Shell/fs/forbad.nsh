@echo -off
# One faulty loop per argument; each stops this script only.
goto %1
:index
for %ab in a
endfor
:digits
for %i run (1 1234567)
endfor
:few
for %a in
endfor
:keyword
for %a over a b
endfor
:zero
for %i run (1 5 0)
endfor
:close
endfor
:open
for %a in a
