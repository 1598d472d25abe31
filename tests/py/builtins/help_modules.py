# help("modules"): the sorted built-in module names in columns of 18 characters, then the filesystem line
help("modules")
help()
