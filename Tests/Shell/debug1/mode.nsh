# The console's text modes listed and set.
mode
mode 100 31
mode
mode 80 25
mode 81 25
mode 80
mode x 25
mode 1 2 3
