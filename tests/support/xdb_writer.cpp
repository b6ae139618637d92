// placeholder; the xdb helper writes it
