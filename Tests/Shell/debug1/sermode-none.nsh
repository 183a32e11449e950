sermode
