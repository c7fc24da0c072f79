# In a literal service soapcpp2 wraps an array's sequence in a bare complexContent, which XML Schema forbids.
/<\/?complexContent>/d
