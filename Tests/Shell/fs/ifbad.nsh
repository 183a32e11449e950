@echo -off
# One faulty condition per argument; each stops this script only.
goto %1
:then
if a == b then x
endif
:nothen
if a == b
endif
:exist
if exist a b then
endif
:operator
if a xx b then
endif
:shape
if nothing == x then
endif
:or
if a == b or
endif
:endif
endif
:else
else
:open
if a == a then
