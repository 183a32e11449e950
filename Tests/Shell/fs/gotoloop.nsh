@echo -off
# A label inside a later loop's body is not found.
goto inside
for %a in x
  :inside
  echo inside %a
endfor
