// Checks that every portable PDB in a symbol package (.snupkg) embeds the source of each of its
// documents, and that the documents include every file named on the command line, so that a
// debugger steps into the sources from the symbol package alone.
// Usage: PdbSources PACKAGE.snupkg SOURCE-FILE-NAME...
using System;
using System.Collections.Generic;
using System.IO;
using System.IO.Compression;
using System.Linq;
using System.Reflection.Metadata;

// The kind of CustomDebugInformation that holds a document's embedded source (portable PDB format).
Guid embeddedSource = new("0E8A571B-6926-466E-B4AD-8AB04611F5FE");
if (args.Length < 2)
{
    Console.Error.WriteLine("usage: PdbSources PACKAGE.snupkg SOURCE-FILE-NAME...");
    return 2;
}
int failures = 0;
int pdbs = 0;
using ZipArchive package = ZipFile.OpenRead(args[0]);
foreach (ZipArchiveEntry entry in package.Entries.Where(e => e.FullName.EndsWith(".pdb", StringComparison.Ordinal)))
{
    pdbs++;
    using var memory = new MemoryStream();
    using (Stream stream = entry.Open())
        stream.CopyTo(memory);
    memory.Position = 0;
    using MetadataReaderProvider provider = MetadataReaderProvider.FromPortablePdbStream(memory);
    MetadataReader reader = provider.GetMetadataReader();
    var embedded = new List<string>();
    foreach (DocumentHandle handle in reader.Documents)
    {
        string name = reader.GetString(reader.GetDocument(handle).Name);
        bool hasSource = reader.GetCustomDebugInformation(handle)
            .Any(info => reader.GetGuid(reader.GetCustomDebugInformation(info).Kind) == embeddedSource);
        if (hasSource)
        {
            embedded.Add(Path.GetFileName(name));
        }
        else
        {
            Console.Error.WriteLine($"{entry.FullName}: {name} has no embedded source");
            failures++;
        }
    }
    foreach (string wanted in args.Skip(1).Where(w => !embedded.Contains(w)))
    {
        Console.Error.WriteLine($"{entry.FullName}: no embedded source for {wanted} (embedded: {string.Join(", ", embedded)})");
        failures++;
    }
    Console.WriteLine($"   {entry.FullName}: {embedded.Count} documents, each with its source embedded");
}
if (pdbs == 0)
{
    Console.Error.WriteLine($"{args[0]} holds no .pdb");
    return 1;
}
return failures == 0 ? 0 : 1;
