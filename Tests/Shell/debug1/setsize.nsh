# setsize on existing, new and several files; its refusals.
fs0:
setsize 0 existing.txt
setsize 0 created.txt
setsize 0x100 grown.txt
setsize 10 first.txt second.txt
setsize 3 fs9:\nowhere.txt
setsize xyz some.txt
setsize 5
