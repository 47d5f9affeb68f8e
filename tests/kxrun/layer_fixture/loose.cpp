// A unit outside every layer folder.
