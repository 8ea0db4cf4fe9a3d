# Password login: the verifier against the RFC 7677 vector, client against
# server in one process, and what the server does with bad input.
add_project_test(scram_test SOURCES scram_test.cpp LIBS auth)
