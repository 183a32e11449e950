echo shown with its prompt
@echo hidden line
@echo -off
echo echo now off
@echo -on
echo echo on again
