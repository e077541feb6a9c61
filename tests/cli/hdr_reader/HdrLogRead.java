// Reads a histogram log with the HdrHistogram library's own log reader and
// prints what the test compares: the intervals read, the samples, and the
// p50, p99 and maximum of all intervals added up.
import java.io.File;
import org.HdrHistogram.EncodableHistogram;
import org.HdrHistogram.Histogram;
import org.HdrHistogram.HistogramLogReader;

public class HdrLogRead {
    public static void main(String[] args) throws Exception {
        HistogramLogReader reader = new HistogramLogReader(new File(args[0]));
        Histogram sum = null;
        int intervals = 0;
        EncodableHistogram next;
        while ((next = reader.nextIntervalHistogram()) != null) {
            Histogram h = (Histogram) next;
            if (sum == null) {
                sum = new Histogram(h.getLowestDiscernibleValue(), h.getHighestTrackableValue(),
                                    h.getNumberOfSignificantValueDigits());
            }
            sum.add(h);
            intervals++;
        }
        if (sum == null) sum = new Histogram(2);
        System.out.println("intervals " + intervals);
        System.out.println("samples " + sum.getTotalCount());
        System.out.println("p50 " + sum.getValueAtPercentile(50.0));
        System.out.println("p99 " + sum.getValueAtPercentile(99.0));
        System.out.println("max " + sum.getMaxValue());
    }
}
