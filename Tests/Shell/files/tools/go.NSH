echo go
