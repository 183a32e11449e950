@echo -off
# alias: show, create, use and delete; start-up aliases cannot change.
alias dir
alias cat
alias ll "echo listed"
alias ll
ll now
alias ll "echo again"
alias -v tmp echo
alias tmp
tmp through an alias
alias -d tmp
alias tmp
alias -d del
alias -d nosuch
alias a b c
cat fs0:\data\ascii.txt
