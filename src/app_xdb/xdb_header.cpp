// placeholder; replaced by the xdb reader
