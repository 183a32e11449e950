echo %profiles%
