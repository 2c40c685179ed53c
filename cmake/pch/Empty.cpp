// The precompiled headers' owner compiles this and nothing else.
int main()
{
    return 0;
}
