// placeholder translation unit until the Linux sources land
