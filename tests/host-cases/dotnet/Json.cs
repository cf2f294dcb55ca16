// A small JSON reader and writer for the host table's driver, the same on
// every runtime it runs on (.NET, Mono, .NET under wine): objects as
// dictionaries, arrays as lists, integers as long, and strings with every
// \uXXXX escape kept as that unit, a lone surrogate included (the call log
// holds such escapes; the runtimes' own readers do not all keep them).
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

internal static class Json
{
    internal static object Parse(string text)
    {
        int at = 0;
        object value = Value(text, ref at);
        Space(text, ref at);
        if (at != text.Length)
            throw new FormatException("JSON: text after the value at " + at);
        return value;
    }

    private static void Space(string text, ref int at)
    {
        while (at < text.Length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    private static FormatException Bad(string what, int at)
    {
        return new FormatException("JSON: " + what + " at " + at);
    }

    private static object Value(string text, ref int at)
    {
        Space(text, ref at);
        if (at >= text.Length)
            throw Bad("a value missing", at);
        char first = text[at];
        if (first == '{')
        {
            var members = new Dictionary<string, object>();
            ++at;
            Space(text, ref at);
            if (at < text.Length && text[at] == '}')
            {
                ++at;
                return members;
            }
            while (true)
            {
                Space(text, ref at);
                if (at >= text.Length || text[at] != '"')
                    throw Bad("a key missing", at);
                string key = String(text, ref at);
                Space(text, ref at);
                if (at >= text.Length || text[at] != ':')
                    throw Bad("':' missing", at);
                ++at;
                members[key] = Value(text, ref at);
                Space(text, ref at);
                if (at < text.Length && text[at] == ',')
                {
                    ++at;
                    continue;
                }
                if (at < text.Length && text[at] == '}')
                {
                    ++at;
                    return members;
                }
                throw Bad("',' or '}' missing", at);
            }
        }
        if (first == '[')
        {
            var items = new List<object>();
            ++at;
            Space(text, ref at);
            if (at < text.Length && text[at] == ']')
            {
                ++at;
                return items;
            }
            while (true)
            {
                items.Add(Value(text, ref at));
                Space(text, ref at);
                if (at < text.Length && text[at] == ',')
                {
                    ++at;
                    continue;
                }
                if (at < text.Length && text[at] == ']')
                {
                    ++at;
                    return items;
                }
                throw Bad("',' or ']' missing", at);
            }
        }
        if (first == '"')
            return String(text, ref at);
        foreach (var word in new[] { "true", "false", "null" })
        {
            if (string.CompareOrdinal(text, at, word, 0, word.Length) == 0)
            {
                at += word.Length;
                return word == "null" ? null : (object)(word == "true");
            }
        }
        int start = at;
        while (at < text.Length && "+-0123456789.eE".IndexOf(text[at]) >= 0)
            ++at;
        string number = text.Substring(start, at - start);
        long whole;
        if (long.TryParse(number, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out whole))
            return whole;
        double real;
        if (double.TryParse(number, NumberStyles.Float, CultureInfo.InvariantCulture, out real))
            return real;
        throw Bad("not a value", start);
    }

    private static string String(string text, ref int at)
    {
        var built = new StringBuilder();
        ++at; // the opening quote
        while (true)
        {
            if (at >= text.Length)
                throw Bad("an unterminated string", at);
            char unit = text[at++];
            if (unit == '"')
                return built.ToString();
            if (unit != '\\')
            {
                built.Append(unit);
                continue;
            }
            if (at >= text.Length)
                throw Bad("an unterminated escape", at);
            char escape = text[at++];
            switch (escape)
            {
                case '"': built.Append('"'); break;
                case '\\': built.Append('\\'); break;
                case '/': built.Append('/'); break;
                case 'b': built.Append('\b'); break;
                case 'f': built.Append('\f'); break;
                case 'n': built.Append('\n'); break;
                case 'r': built.Append('\r'); break;
                case 't': built.Append('\t'); break;
                case 'u':
                    if (at + 4 > text.Length)
                        throw Bad("a short \\u escape", at);
                    built.Append((char)int.Parse(text.Substring(at, 4), NumberStyles.HexNumber, CultureInfo.InvariantCulture));
                    at += 4;
                    break;
                default:
                    throw Bad("an unknown escape", at);
            }
        }
    }

    // JSON text with every unit outside printable ASCII as a \uXXXX escape.
    internal static string Write(object value)
    {
        var built = new StringBuilder();
        Write(value, built);
        return built.ToString();
    }

    private static void Write(object value, StringBuilder to)
    {
        if (value == null)
        {
            to.Append("null");
        }
        else if (value is bool)
        {
            to.Append((bool)value ? "true" : "false");
        }
        else if (value is string)
        {
            to.Append('"');
            foreach (char unit in (string)value)
            {
                if (unit == '"' || unit == '\\')
                    to.Append('\\').Append(unit);
                else if (unit >= 0x20 && unit < 0x7F)
                    to.Append(unit);
                else
                    to.Append("\\u").Append(((int)unit).ToString("x4", CultureInfo.InvariantCulture));
            }
            to.Append('"');
        }
        else if (value is long || value is int)
        {
            to.Append(Convert.ToInt64(value).ToString(CultureInfo.InvariantCulture));
        }
        else if (value is double)
        {
            to.Append(((double)value).ToString("R", CultureInfo.InvariantCulture));
        }
        else if (value is List<object>)
        {
            to.Append('[');
            bool first = true;
            foreach (object item in (List<object>)value)
            {
                if (!first)
                    to.Append(',');
                first = false;
                Write(item, to);
            }
            to.Append(']');
        }
        else if (value is Dictionary<string, object>)
        {
            to.Append('{');
            bool first = true;
            foreach (KeyValuePair<string, object> member in (Dictionary<string, object>)value)
            {
                if (!first)
                    to.Append(',');
                first = false;
                Write(member.Key, to);
                to.Append(':');
                Write(member.Value, to);
            }
            to.Append('}');
        }
        else
        {
            throw new ArgumentException("JSON: cannot write a " + value.GetType().Name);
        }
    }
}
