# Mends the generated WSDL where other SOAP toolkits cannot read it.

# In a literal service soapcpp2 wraps an array's sequence in a bare complexContent, which XML Schema forbids.
/<\/?complexContent>/d

# It defines a type of t that is also a response in the schema of qmt. Hold back the schema of t, add these to it,
# and write it last.
/<schema targetNamespace="urn:dizedared:types"/,/<\/schema>/ {
  /<\/schema>/!H
  d
}
/^    <element name="\w+" type="t:\w+"\/>$/,/<\/complexType>/ {
  H
  d
}
/<\/types>/ {
  x
  s/$/\n  <\/schema>/
  G
}

s/(<SOAP:address location=")/\1http:\/\//
