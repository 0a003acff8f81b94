// Facilities are added per OS under windows/ and linux/.
