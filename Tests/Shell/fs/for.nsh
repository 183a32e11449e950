@echo -off
# for over lists and counted ranges.
for %a in x y z
  echo item %a
endfor
for %a in "x y"
  echo quoted %a
endfor
for %i run (1 3)
  echo up %i
endfor
for %i run (3 1)
  echo down %i
endfor
for %i run (1 1)
  echo once %i
endfor
for %i run (1 10 4)
  echo step %i
endfor
for %i run (10 1 2)
  echo never %i
endfor
for %i run (-2 0x2)
  echo signed %i
endfor
for %a in fs0:\data\*.txt
  echo file %a
endfor
for %a in fs0:\data\*.nosuch
  echo no match %a
endfor
for %a in 1 2
  for %b in x y
    echo nested %a%b
  endfor
endfor
for %a in outer
  for %a in inner
  endfor
  echo shared %a
endfor
echo after loops [%a]
fs0:\forbad.nsh index
fs0:\forbad.nsh digits
fs0:\forbad.nsh few
fs0:\forbad.nsh keyword
fs0:\forbad.nsh open
fs0:\forbad.nsh close
fs0:\forbad.nsh zero
echo end
